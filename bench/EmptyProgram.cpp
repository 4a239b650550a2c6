// The start-up baseline: a program loaded with the same shared libraries as tallowick that
// returns at once.

int main() {
    return 0;
}
