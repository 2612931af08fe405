/* A small library that the platform tests load by file name. */
int dt_test_answer(void) { return 42; }
