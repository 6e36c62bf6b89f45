// Between the kernel's own files only.
#ifndef CBGEN_PLATFORM_GRAPHICS_INTERNAL_H_
#define CBGEN_PLATFORM_GRAPHICS_INTERNAL_H_

// Tells the kernel that what the screen shows has changed. The kernel
// presents to the back-end at a paced rate and handles the window's close
// request.
void GraphInternalChanged();

// For tests: where the installed driver file is looked for when the
// current folder holds none ("" for nowhere). Built in from the install
// prefix (CBGEN_INSTALLED_DRIVER_DIR).
void GraphSetInstalledDriverDir(const char* dir);
// For tests: the folder taken for the program binary's, looked in after
// the current folder (null: the binary's own, from /proc/self/exe).
void GraphSetProgramDir(const char* dir);

#endif  // CBGEN_PLATFORM_GRAPHICS_INTERNAL_H_
