// Qt and GLib are not built with ThreadSanitizer: the threads of Qt's own pool (image loading and smooth
// scaling) allocate and free through them without the sanitizer seeing their synchronisation. The
// sanitizer asks the program for these suppressions at start; other builds never call this.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "race:libQt6Core.so.6\n"
           "race:libQt6Gui.so.6\n";
}
