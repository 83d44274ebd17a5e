// The browser of bench/run.sh: it exits at once. Linked statically, so that
// starting it costs as little as a program can, and what it costs the
// machine while the launcher is still ending is not counted against the
// launcher.
int main() { return 0; }
