// The program's options as get_app_options answers them and set_app_options takes them: one
// record for the whole page, its interface language included.

import type { FormatKey } from './media-formats';

export type Skin = 'blue' | 'green' | 'dark';

export interface UiOptions {
  effects: boolean;
  help_tags: boolean;
  single_click_exit: boolean;
  skin: Skin;
  thumbnail_label: 'none' | 'filename' | 'resolution' | 'tags';
  media_sort: 'taken_at' | 'filename' | 'size';
  reverse_sort: boolean;
}

export interface AppOptions {
  schema_version: number;
  locale: string;
  setup_started: boolean;
  setup_completed: boolean;
  setup_pending_roots: string[];
  scan_photos: boolean;
  auto_tag_on_first_scan: boolean;
  auto_tag_pending_roots: string[];
  fast_index_preferred: boolean;
  detect_duplicates: boolean;
  slideshow: { interval_seconds: number; loop: boolean; show_caption: boolean; transition: boolean };
  printing: { sizes_cm: number[][]; high_quality_preview: boolean; full_resolution: boolean; lanczos8: boolean };
  ui: UiOptions;
  formats: Record<FormatKey, boolean>;
  face_detection_enabled: boolean;
  face_suggestions_enabled: boolean;
  face_group_threshold: number;
  face_suggestion_threshold: number;
}
