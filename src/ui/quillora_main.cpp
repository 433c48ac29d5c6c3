// quillora: the desktop program. Filled in by the window's owner.
int main() {
    return 0;
}
