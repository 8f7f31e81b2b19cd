// Frame-sized buffers kept for the next frame. Every frame of a job needs the
// same large images (a decode, the resize's passes, grey, Lab, the warp's
// output, the corner detector's gradients and eigenvalues); freed, those over
// the C library's heap limit (32 MB: at 4K the corner detector's gradient products) go back to the
// system and come back as fresh pages, faulted in one by one. OpenCV's
// images are allocated here instead: a freed buffer of 32 MB or more waits
// for the next image of its exact size.
#pragma once

#include <cstddef>

namespace qc {

// Makes the pool OpenCV's default allocator for every cv::Mat made after
// it. Call at the start of main, before any thread exists (with
// keep_frame_memory). The pool lives as long as the process.
void pool_frame_buffers();

// Frees the buffers waiting in the pool: for the end of a job in a process
// that lives on.
void release_frame_buffers();

// Bytes of the buffers waiting in the pool.
std::size_t pooled_frame_bytes();

}  // namespace qc
