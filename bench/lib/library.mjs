// A generated library: diagram record files written directly in the form the store writes them
// (two-space indent, members in field order, <, > and & as \u003c \u003e \u0026), with drawings
// of a chosen size full of markup, entities and Chinese text, as real drawings are.

import fs from 'node:fs';
import path from 'node:path';

// The store's string escaping: JSON's own rules plus <, >, & and the two line separators.
export function jsonString(s) {
  return JSON.stringify(s).replace(/[<>&\u2028\u2029]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

// Compact JSON with members sorted by bytes, as the service re-encodes a diagram document.
export function compactSorted(v) {
  if (Array.isArray(v)) return '[' + v.map(compactSorted).join(',') + ']';
  if (v && typeof v === 'object') {
    const keys = Object.keys(v).sort((a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b))));
    return '{' + keys.map((k) => jsonString(k) + ':' + compactSorted(v[k])).join(',') + '}';
  }
  return typeof v === 'string' ? jsonString(v) : JSON.stringify(v);
}

// A diagram record file, byte for byte as the store writes one (tags always empty here).
export function recordFileText(d) {
  const m = [
    ['id', jsonString(d.id)], ['name', jsonString(d.name)], ['type', jsonString(d.type)],
    ['folder', jsonString(d.folder)], ['json_content', jsonString(d.json_content)],
    ['html_content', jsonString(d.html_content)],
    ['tags', d.tags && d.tags.length ? '[\n' + d.tags.map((t) => '    ' + jsonString(t)).join(',\n') + '\n  ]' : '[]'],
    ['created_at', jsonString(d.created_at)], ['updated_at', jsonString(d.updated_at)],
  ];
  return '{\n' + m.map(([k, v]) => `  "${k}": ${v}`).join(',\n') + '\n}';
}

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const CN = ['订单服务', '支付网关', '用户中心', '库存管理', '消息队列', '缓存集群', '数据仓库', '风控引擎',
  '日志采集', '负载均衡', '身份认证', '搜索服务', '推荐系统', '对象存储', '监控告警', '配置中心'];
const EN = ['API Gateway', 'PostgreSQL', 'Redis', 'Kafka', 'S3 Bucket', 'Auth <OIDC>', 'R&D Portal', 'CDN'];
const NOTES = ['用户经 HTTPS 访问，流量先经过 WAF 与负载均衡', '写请求进入消息队列 & 异步落库',
  '读请求命中缓存时延迟 < 5 ms，未命中回源数据库', '跨可用区复制，RPO ≈ 0，RTO < 30 s',
  '“高峰”期间自动扩容 → 最多 40 个实例', '敏感字段加密存储；密钥由 KMS 托管'];
const TYPES = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle'];
export const FOLDERS = ['核心系统', 'Payments & Billing', '数据平台', 'Infra <prod>', '实验'];

const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const pick = (r, xs) => xs[Math.floor(r() * xs.length)];

// A drawing of about `bytes` bytes: the renderer's page shape (CSP, style, one SVG, cards).
export function drawing(seed, bytes, title) {
  const r = rng(seed * 7919 + 1);
  const parts = [
    '<!DOCTYPE html>\n<html lang="zh-CN">\n<head>\n<meta charset="utf-8">\n',
    `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src data:">\n`,
    `<title>${esc(title)}</title>\n<style>\n:root{color-scheme:light}\nbody{font-family:-apple-system,"PingFang SC","Noto Sans CJK SC",sans-serif;margin:0;padding:22px}\n`,
    '.node rect{filter:url(#lift)}\n.edge path{fill:none;stroke:#8b95a7;stroke-width:1.6}\n</style>\n</head>\n<body>\n',
    `<div class="sheet"><h1>${esc(title)}</h1><figure class="drawing"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2400 1600" role="img" aria-label="${esc(title)}">`,
  ];
  const tail = '</svg></figure></div>\n</body>\n</html>\n';
  let size = parts.reduce((n, p) => n + Buffer.byteLength(p), 0) + tail.length;
  let i = 0;
  while (size < bytes) {
    const x = (r() * 2200).toFixed(1), y = (r() * 1500).toFixed(1);
    const label = r() < 0.7 ? pick(r, CN) + ' ' + (i + 1) : pick(r, EN);
    let p;
    switch (i % 3) {
      case 0:
        p = `<g class="node"><rect x="${x}" y="${y}" width="130" height="60" rx="10" fill="#eaf2fe" stroke="#3b7ddd" stroke-width="1.5"/>` +
          `<text class="name" x="${x}" text-anchor="middle" fill="#173a6e" font-size="16.8"><tspan x="${x}" y="${y}" dominant-baseline="central">${esc(label)}</tspan></text></g>`;
        break;
      case 1:
        p = `<g class="edge"><path d="M${x} ${y}h${(r() * 200).toFixed(1)}v${(r() * 120).toFixed(1)}" marker-end="url(#arrow)"/>` +
          `<text x="${x}" y="${y}" font-size="12">${esc(pick(r, ['HTTPS', 'gRPC', 'SQL', '异步 & 重试', '事件 <order.created>']))}</text></g>`;
        break;
      default:
        p = `<g class="card"><text x="${x}" y="${y}" font-size="13"><tspan>${esc(pick(r, NOTES))}</tspan></text></g>`;
    }
    parts.push(p);
    size += Buffer.byteLength(p);
    i++;
  }
  parts.push(tail);
  return parts.join('');
}

// The diagram document the drawing was made from: ten to twenty components with Chinese labels.
function documentText(seed, type, title) {
  const r = rng(seed * 104729 + 3);
  const n = 10 + Math.floor(r() * 10);
  const components = [];
  for (let i = 0; i < n; i++) {
    components.push({ id: 'c' + i, type: pick(r, ['backend', 'database', 'queue', 'cache', 'external', 'frontend', 'storage']),
      label: pick(r, CN.concat(EN)), pos: [40 + 220 * (i % 6), 60 + 140 * Math.floor(i / 6)], size: [130, 60] });
  }
  const connections = [];
  for (let i = 1; i < n; i++) connections.push({ from: 'c' + Math.floor(r() * i), to: 'c' + i, label: pick(r, ['HTTPS', 'SQL', '异步 & 重试', '<event>']) });
  const doc = { schema_version: 1, diagram_type: type, meta: { title, subtitle: pick(r, NOTES) }, components, connections,
    cards: [{ dot: 'cyan', title: '说明', items: [pick(r, NOTES), pick(r, NOTES)] }] };
  return compactSorted(doc);
}

function instant(epochSeconds, nanos) {
  // Written with a +08:00 offset, as a studio in China would write them.
  const d = new Date((epochSeconds + 8 * 3600) * 1000);
  const p = (x, n = 2) => String(x).padStart(n, '0');
  let frac = nanos ? '.' + p(nanos, 9).replace(/0+$/, '') : '';
  return `${d.getUTCFullYear()}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())}T${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}${frac}+08:00`;
}

export function diagramRecord(i, drawingBytes) {
  const r = rng(i + 17);
  const type = TYPES[i % TYPES.length];
  const name = `${pick(r, CN)} <v${1 + (i % 4)}> & ${pick(r, EN)} #${i}`;
  const folder = i % 6 === 5 ? '' : FOLDERS[i % FOLDERS.length];
  const base = 1790000000 + i * 37;
  return {
    id: 'dia_' + (1790000000000000000n + BigInt(i) * 1000003n).toString(),
    name, type, folder,
    json_content: documentText(i, type, name),
    html_content: drawing(i, drawingBytes, name),
    tags: [],
    created_at: instant(base, (i * 7919) % 1e9),
    updated_at: instant(base + 3600, (i * 104729) % 1e9 || 1),
  };
}

// Writes `count` diagram files into `dir` (created); gives the total bytes written.
export function writeLibrary(dir, count, drawingBytes) {
  fs.mkdirSync(dir, { recursive: true });
  let total = 0;
  for (let i = 0; i < count; i++) {
    const d = diagramRecord(i, drawingBytes);
    const text = recordFileText(d);
    fs.writeFileSync(path.join(dir, d.id + '.json'), text);
    total += Buffer.byteLength(text);
  }
  return total;
}

export function libraryBytes(dir) {
  let total = 0;
  for (const name of fs.readdirSync(dir)) total += fs.statSync(path.join(dir, name)).size;
  return total;
}
