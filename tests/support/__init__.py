"""What the test layers share: the private desktop harness (desktop/); the C++ helpers
beside it are built by CMake."""
