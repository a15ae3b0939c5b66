// Placeholder entry point; replaced by the run sequence.
int main() { return 0; }
