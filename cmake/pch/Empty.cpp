// The unit that compiles the shared precompiled header of the test and benchmark programs.
