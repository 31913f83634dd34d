// The line icons of every screen: 24-unit pictures stroked in the current text colour.

import type { JSX } from 'preact';

const pictures: Record<string, JSX.Element> = {
  folder: (
    <>
      <path class="folder-fill" d="M3 7.5A1.5 1.5 0 0 1 4.5 6H9l2 2h8.5A1.5 1.5 0 0 1 21 9.5v8A1.5 1.5 0 0 1 19.5 19h-15A1.5 1.5 0 0 1 3 17.5z" fill="currentColor" fill-opacity="0.12" stroke="none" />
      <path d="M3 7.5A1.5 1.5 0 0 1 4.5 6H9l2 2h8.5A1.5 1.5 0 0 1 21 9.5v8A1.5 1.5 0 0 1 19.5 19h-15A1.5 1.5 0 0 1 3 17.5z" />
      <path d="M3 11h18" />
    </>
  ),
  library: (
    <>
      <path d="M7 4h12a1 1 0 0 1 1 1v11" />
      <rect x="3.5" y="7.5" width="13" height="12" rx="1.5" />
      <circle cx="8" cy="11.5" r="1.3" />
      <path d="M4 18l4-4 3 3 2-2 3.5 3.5" />
    </>
  ),
  search: (
    <>
      <circle cx="10.5" cy="10.5" r="6" />
      <path d="M15 15l5.5 5.5" />
    </>
  ),
  photo: (
    <>
      <rect x="3" y="5" width="18" height="14" rx="2" />
      <circle cx="8.5" cy="10" r="1.6" />
      <path d="M3.5 17.5l5-5 4 4 2.5-2.5 5.5 5" />
    </>
  ),
  video: (
    <>
      <rect x="3" y="6.5" width="13" height="11" rx="2" />
      <path d="M16 10.5l5-3v9l-5-3" />
      <path d="M8 9.5v5l4-2.5z" />
    </>
  ),
  star: <path d="M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8L12 16.8l-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z" />,
  pin: (
    <>
      <path d="M12 21s-6.5-6.2-6.5-11a6.5 6.5 0 0 1 13 0c0 4.8-6.5 11-6.5 11z" />
      <circle cx="12" cy="10" r="2.4" />
    </>
  ),
  people: (
    <>
      <circle cx="15.5" cy="8" r="2.6" />
      <path d="M13.5 13.2a5 5 0 0 1 7.5 4.3V19" />
      <circle cx="9" cy="9" r="3.2" />
      <path d="M3 20v-1a6 6 0 0 1 12 0v1" />
    </>
  ),
  tag: (
    <>
      <path d="M3.5 12.2V4.5a1 1 0 0 1 1-1h7.7l8.3 8.3a1.5 1.5 0 0 1 0 2.1l-6.3 6.3a1.5 1.5 0 0 1-2.1 0z" />
      <circle cx="8.3" cy="8.3" r="1.5" />
    </>
  ),
  export: (
    <>
      <path d="M12 15V3.5" />
      <path d="M7.5 8L12 3.5 16.5 8" />
      <path d="M8 11H5.5a1 1 0 0 0-1 1v7.5a1 1 0 0 0 1 1h13a1 1 0 0 0 1-1V12a1 1 0 0 0-1-1H16" />
    </>
  ),
  'rotate-left': (
    <>
      <path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3" />
      <path d="M4.5 3.5v4h4" />
    </>
  ),
  'rotate-right': (
    <>
      <path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3" />
      <path d="M19.5 3.5v4h-4" />
    </>
  ),
  grid: (
    <>
      <rect x="4" y="4" width="7" height="7" rx="1.5" />
      <rect x="13" y="4" width="7" height="7" rx="1.5" />
      <rect x="4" y="13" width="7" height="7" rx="1.5" />
      <rect x="13" y="13" width="7" height="7" rx="1.5" />
    </>
  ),
  rows: (
    <>
      <path d="M9 6.5h11M9 12h11M9 17.5h11" />
      <circle cx="5" cy="6.5" r="1" />
      <circle cx="5" cy="12" r="1" />
      <circle cx="5" cy="17.5" r="1" />
    </>
  ),
  'chevron-down': <path d="M6 9.5l6 6 6-6" />,
  'chevron-right': <path d="M9.5 6l6 6-6 6" />,
  close: <path d="M6 6l12 12M18 6L6 18" />,
  slideshow: (
    <>
      <rect x="3" y="4" width="18" height="12.5" rx="1.5" />
      <path d="M12 16.5V20M8 20.5h8" />
      <path d="M10.5 8v5l4-2.5z" />
    </>
  ),
  edit: (
    <>
      <path d="M4 20l1-4.5L15.5 5a2 2 0 0 1 2.8 0l.7.7a2 2 0 0 1 0 2.8L8.5 19z" />
      <path d="M13.5 7l3.5 3.5" />
    </>
  ),
  info: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 11v5.5" />
      <circle cx="12" cy="7.8" r="0.6" fill="currentColor" />
    </>
  ),
  crop: <path d="M7 3v14h14M3 7h14v14" />,
  straighten: (
    <>
      <path d="M3 19h18" />
      <path d="M5 15.5L19 8" />
      <path d="M15 19a4 4 0 0 0-1.2-2.9" />
    </>
  ),
  'red-eye': (
    <>
      <path d="M2.5 12s3.5-6 9.5-6 9.5 6 9.5 6-3.5 6-9.5 6-9.5-6-9.5-6z" />
      <circle cx="12" cy="12" r="2.8" fill="currentColor" fill-opacity="0.35" />
    </>
  ),
  retouch: (
    <>
      <path d="M14.5 4.5l5 5-9 9H5.5v-5z" />
      <path d="M12 7l5 5" />
      <path d="M3.5 21h8" />
    </>
  ),
  auto: (
    <>
      <path d="M5 19L15 9" />
      <path d="M17 3.5v3M15.5 5h3M20 9.5v2M19 10.5h2M11 3.5v2M10 4.5h2" />
    </>
  ),
  brightness: (
    <>
      <circle cx="12" cy="12" r="3.8" />
      <path d="M12 3v2M12 19v2M3 12h2M19 12h2M5.6 5.6l1.4 1.4M17 17l1.4 1.4M5.6 18.4L7 17M17 7l1.4-1.4" />
    </>
  ),
  color: (
    <>
      <circle cx="9" cy="9.5" r="5" />
      <circle cx="15" cy="9.5" r="5" />
      <circle cx="12" cy="14.5" r="5" />
    </>
  ),
};

export function Icon({ name, size = 18, class: className = '' }: { name: string; size?: number; class?: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.7"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      width={size}
      height={size}
      class={className}
    >
      {pictures[name] ?? null}
    </svg>
  );
}
