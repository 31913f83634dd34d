// Reads a decoded image back through a canvas: its width, and whether any colour channel of any
// pixel is lit. The page tests against the real program add it to their page, and the window
// smoke test puts it before its own page script, so it is a plain script defining one global.
globalThis.torvelImageReadback = (img) => {
  const canvas = document.createElement('canvas');
  [canvas.width, canvas.height] = [img.naturalWidth, img.naturalHeight];
  const g = canvas.getContext('2d');
  g.drawImage(img, 0, 0);
  const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
  return { width: img.naturalWidth, lit: data.some((v, i) => i % 4 !== 3 && v !== 0) };
};
