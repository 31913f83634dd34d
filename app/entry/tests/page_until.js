// Test support for the window tests' page scripts, which a test puts before the script it runs:
// waits until `probe` answers something truthy, looking every 50 ms, for at most `seconds` (a bound
// for a stuck page, not a timing under test), and answers that.
const torvelUntil = async (probe, what, seconds = 60) => {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`no ${what} in ${seconds} s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
