/* A library the core tests open by its bare name, built beside libveskcore and linked to nothing. */
__attribute__((visibility("default"))) int veskcore_test_loadable_answer(void) { return 42; }
