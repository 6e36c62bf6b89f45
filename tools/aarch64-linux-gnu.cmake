# Cross-compiling the library code for 64-bit ARM with Debian's
# g++-aarch64-linux-gnu (make cross-aarch64). Only the static libraries are
# built, so the host's headers serve; nothing is linked.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# giflib's headers are the same on every CPU family, and its library is
# never linked here: CMake's FindGIF only wants an existing file to name.
set(GIF_LIBRARY "${CMAKE_CURRENT_LIST_FILE}" CACHE FILEPATH "giflib: never linked here")
