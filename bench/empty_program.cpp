// Baseline for the start-up benchmark: exec and exit, nothing else.
int main() { return 0; }
