// Pictures that give way to a placeholder when they fail to load, so that no engine draws its
// broken-image mark in their place. A thumbnail stands failed for every place that shows its
// item (`failedThumbIds`) until a new version is asked for; a face crop only where it failed.

import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { failedThumbIds, thumbFailed } from '../state/library';

// An <img>'s own attributes; its text alternative is asked for (empty for a picture that only decorates).
type ImageProps = Omit<JSX.ImgHTMLAttributes<HTMLImageElement>, 'src' | 'onError' | 'style' | 'alt'> & { alt: string; style?: JSX.CSSProperties };

// The thumbnail of item `item` at `src`. While it stands failed the element keeps its box but not
// its address: the box's own background (a neutral fill), or `color` where given (the item's mean
// colour), is its placeholder.
export function ThumbImage({ item, src, color, style, alt, ...img }: ImageProps & { item: number; src: string; color?: string }) {
  const failed = failedThumbIds.value.has(item);
  // A new element without an address while failed: an image whose address is emptied in place
  // stands as a broken one.
  return (
    <img
      key={failed ? 'failed' : 'thumb'}
      {...img}
      alt={alt}
      src={failed ? undefined : src}
      style={failed && color ? { ...style, backgroundColor: color } : style}
      onError={(e) => {
        // An image already replaced by a newer address may still report its own failure.
        if (e.currentTarget.isConnected) thumbFailed(item);
      }}
    />
  );
}

// The picture at `src`, or `placeholder` once that address failed to load; a new address is tried.
export function FallbackImage({ src, placeholder, alt, ...img }: ImageProps & { src: string; placeholder: JSX.Element }) {
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  if (failedSrc === src) return placeholder;
  return (
    <img
      {...img}
      alt={alt}
      src={src}
      onError={(e) => {
        if (e.currentTarget.isConnected) setFailedSrc(src);
      }}
    />
  );
}
