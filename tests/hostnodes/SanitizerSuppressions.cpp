// LeakSanitizer: OpenCV's default capture back-end asks libgphoto2 to detect cameras when camera
// 0 is opened, and libgphoto2 keeps the USB device lists it gets from libusb; Qt's first window
// keeps what fontconfig allocated while reading its configuration. Those reports are suppressed
// here; the slow unwinder is needed for the stacks to reach libgphoto2 through its USB port
// plugin. Used only when the tests are built with -fsanitize=address.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgphoto2.so\nleak:libgphoto2_port.so\nleak:libfontconfig.so\n";
}

extern "C" const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}
