// The batch converter command (arrives with the converter).
int main() { return 0; }
