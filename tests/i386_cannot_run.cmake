# A test whose 32-bit program has no way to run on this machine: it fails
# with the reason (see i386_runner.cmake).
message(FATAL_ERROR "${WHY}")
