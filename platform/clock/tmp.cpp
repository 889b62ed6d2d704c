// Always returns 1 and does nothing else.
int zv_tmp() { return 1; }
