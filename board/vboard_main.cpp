// vboard: look at and change the virtual board (stub until the commands land).
int main() { return 0; }
