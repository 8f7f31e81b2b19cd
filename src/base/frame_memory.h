// The C library's allocator, set for a process that makes video frames.
#pragma once

namespace qc {

// A time-lapse allocates and frees buffers of 5 to 75 MB for every frame
// (a decoded photo, the resize's passes, the processors' grey and Lab
// images). By default glibc maps each one afresh and gives it back when
// freed, and each thread's arena trims its heap, so every frame faults all
// of its pages in again: on a virtual machine a tenth of the job's CPU.
// This keeps freed buffers in one heap for the next frame: one arena for
// all threads, buffers up to 32 MB from the heap, and no trimming while a
// job runs (release_frame_memory gives the memory back after it). Call at
// the start of main, before any thread exists. Does nothing where the C
// library is not glibc.
void keep_frame_memory();

// Returns the heap's free memory to the system: for the end of a job in a
// process that lives on (the window).
void release_frame_memory();

}  // namespace qc
