// The page's copy of the option defaults, used until the back end's options arrive. It must
// equal the back end's defaults (library/options/app_options.cpp); a test compares it with
// get_app_options on a fresh library. The formats group's members come from the table of media
// formats, as the back end's do.

import { formatKeys } from './media-formats';
import type { AppOptions } from './options';

export function defaultAppOptions(): AppOptions {
  return {
    schema_version: 1,
    locale: 'ja',
    setup_started: false,
    setup_completed: false,
    setup_pending_roots: [],
    scan_photos: true,
    auto_tag_on_first_scan: false,
    auto_tag_pending_roots: [],
    fast_index_preferred: false,
    detect_duplicates: true,
    slideshow: { interval_seconds: 5, loop: true, show_caption: true, transition: true },
    printing: {
      sizes_cm: [[5, 8], [13, 18], [9, 13], [20, 25], [10, 15]],
      high_quality_preview: false,
      full_resolution: false,
      lanczos8: false,
    },
    ui: {
      effects: true,
      help_tags: true,
      single_click_exit: false,
      skin: 'blue',
      thumbnail_label: 'none',
      media_sort: 'taken_at',
      reverse_sort: false,
    },
    formats: Object.fromEntries(formatKeys.map((k) => [k, true])) as AppOptions['formats'],
    face_detection_enabled: true,
    face_suggestions_enabled: true,
    face_group_threshold: 75,
    face_suggestion_threshold: 85,
  };
}
