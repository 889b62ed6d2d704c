// Returns the constant 2 and uses no input or state.
int zv_tmp2() { return 2; }
