// zqv-sim entry point.
int main() { return 0; }
