// What the rooms ask of the browser window itself: the next painted frame, and the window's own
// question and message boxes. The lowest room: it imports none of the others. The window is
// looked up at each call, so that a test's stand-in for it answers.

// Resolves at the next frame the page paints.
export const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// The window's question box: the text typed, or null when the user cancelled.
export const ask = (question: string, initial: string): string | null => window.prompt(question, initial);

// The window's message box.
export const tell = (text: string): void => window.alert(text);
