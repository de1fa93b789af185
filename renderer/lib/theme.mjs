// The look of a drawing: canvas, one hue per element type, link variants and type sizes.

export const CANVAS = '#f6f7f9';
export const INK = '#1d2433';
export const MUTED = '#5b6475';

export const FONT_STACK = '-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, Roboto, ' +
  '"Helvetica Neue", Arial, "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", ' +
  '"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", sans-serif';

// Type sizes in drawing units. `k` grows them for drawings wider than a preview frame: such a
// drawing is shown scaled down, and its text must still read at about 12 px. The smallest size
// is 12 k; the page never shows the drawing smaller than 11 px for it.
export function typeScale(k = 1) {
  return {
    k,
    name: 13.5 * k, nameLine: 17 * k,
    link: 12 * k, linkLine: 15 * k,
    band: 12 * k, badge: 12 * k,
    iconSpace: 22 * k,
  };
}
export const SMALLEST = 12;

/** Arrowhead length for a stroke width: heavier lines get larger heads. */
export function arrowLength(width) { return 6 + 2.2 * width; }

// stroke: border and icon; fill: tint; ink: name text.
export const HUES = {
  frontend: { stroke: '#3b7ddd', fill: '#eaf2fe', ink: '#173a6e', name: 'Frontend' },
  backend: { stroke: '#7159d4', fill: '#f1eefd', ink: '#33256e', name: 'Backend' },
  database: { stroke: '#1c9a6c', fill: '#e5f5ee', ink: '#0f4d37', name: 'Database' },
  cloud: { stroke: '#1b9bbd', fill: '#e4f5fa', ink: '#0f4a5b', name: 'Cloud' },
  security: { stroke: '#d64545', fill: '#fdeded', ink: '#7d1f1f', name: 'Security' },
  messagebus: { stroke: '#d48306', fill: '#fdf3e1', ink: '#6b4103', name: 'Message bus' },
  external: { stroke: '#8b95a7', fill: '#ffffff', ink: '#3a4252', name: 'External' },
  // lifecycle states
  start: { stroke: '#5b6578', fill: '#eef0f4', ink: '#262d3a', name: 'Start' },
  active: { stroke: '#3b7ddd', fill: '#eaf2fe', ink: '#173a6e', name: 'Active' },
  waiting: { stroke: '#d48306', fill: '#fdf3e1', ink: '#6b4103', name: 'Waiting' },
  success: { stroke: '#1c9a6c', fill: '#e5f5ee', ink: '#0f4d37', name: 'Success' },
  failure: { stroke: '#d64545', fill: '#fdeded', ink: '#7d1f1f', name: 'Failure' },
};

// Link looks. `dash` is an SVG dash array or ''; `open` draws a line arrowhead (replies).
export const VARIANTS = {
  default: { stroke: '#6c7689', width: 1.6, dash: '', ink: '#3a4252' },
  emphasis: { stroke: '#4f46e5', width: 2.6, dash: '', ink: '#3730a3' },
  security: { stroke: '#d64545', width: 1.9, dash: '', ink: '#8f2323' },
  dashed: { stroke: '#7a8497', width: 1.6, dash: '6 5', ink: '#3a4252' },
  return: { stroke: '#7a8497', width: 1.5, dash: '5 4', ink: '#3a4252', open: true },
};

export function variantOf(name) {
  return Object.prototype.hasOwnProperty.call(VARIANTS, name) ? VARIANTS[name] : VARIANTS.default;
}

// Card dot colours by name; an unknown name gets a neutral dot (never copied into the CSS).
export const DOTS = {
  cyan: '#06b6d4', teal: '#14b8a6', blue: '#3b82f6', indigo: '#6366f1', violet: '#8b5cf6',
  purple: '#a855f7', pink: '#ec4899', red: '#ef4444', rose: '#f43f5e', orange: '#f97316',
  amber: '#f59e0b', yellow: '#eab308', lime: '#84cc16', green: '#22c55e', emerald: '#10b981',
  sky: '#0ea5e9', gray: '#94a3b8', grey: '#94a3b8', slate: '#64748b', black: '#334155',
};
