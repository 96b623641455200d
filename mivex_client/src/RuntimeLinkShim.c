/*
 * Debian's static gSOAP runtime is position independent except for one
 * direct reference to std::nothrow (an empty tag object of libstdc++). A
 * private definition inside this library satisfies that reference, so the
 * runtime can be linked into the shared library with all its symbols hidden.
 * The tag carries no state, so which definition a call sees does not matter.
 */
__attribute__((visibility("hidden"))) const char _ZSt7nothrow = 0;
