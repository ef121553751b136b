// Placeholder driver.
int main() { return 1; }
