# Read after CMake's platform files (see toolchain.cmake): link static archives only.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
