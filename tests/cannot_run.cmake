# A test that cannot run: it fails, saying what it lacks (WHY).
message(FATAL_ERROR "${WHY}")
