namespace qc { void gui_placeholder() {} }
