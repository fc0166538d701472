// The tests' precompiled header is built with this file; gtest_main gives it a main.
