// Text files the bundle carries (esbuild's text loader, the default for .txt): the file's text.
declare module '*.txt' {
  const text: string;
  export default text;
}
