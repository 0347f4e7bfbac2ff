// Compiled only to build the standard headers the libraries precompile once
// per sanitizer tree (korvex_library_headers in Korvex.cmake).
