// Breaking code identifiers in link labels: where a word too wide for its line may break, and that
// it breaks only when it would not fit whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { codePieces, wrap, measure, widestUnit, TIGHT_RUN } from '../lib/text.mjs';
import { linkLabelBox } from '../lib/labels.mjs';
import { typeScale } from '../lib/theme.mjs';
import { fitName, cylinderCap } from '../lib/nodes.mjs';
import { pipeEnd } from '../lib/route.mjs';

test('identifiers break after _ . : / - and at lower-to-upper case changes, nowhere else', () => {
  const cases = [
    ['payment_intent.succeeded', ['payment_', 'intent.', 'succeeded']],
    ['ConditionalCheckFailed?', ['Conditional', 'Check', 'Failed?']],
    ['createOrder()', ['create', 'Order()']],
    ['host:port/path', ['host:', 'port/', 'path']],
    ['naïveÉcole', ['naïve', 'École']],
    // After the last of a run of marks, and never after marks alone.
    ['a__b', ['a__', 'b']],
    ['__init__', ['__init__']],
    ['.env.local', ['.env.', 'local']],
    ['Stripe-Signature', ['Stripe-', 'Signature']],
    // Never inside a run of letters, nor between capitals.
    ['supercalifragilistic', ['supercalifragilistic']],
    ['HTTPSERVER', ['HTTPSERVER']],
    ['HTTPServer', ['HTTPServer']],
    ['订单状态', ['订单状态']],
  ];
  for (const [word, want] of cases) assert.deepEqual(codePieces(word), want, word);
});

test('a link label breaks a word only when it is wider than its room, at the last point that fits', () => {
  const code = (text, max) => wrap(text, max, 12, false, 9, false, true);
  const cases = [
    ['payment_intent.succeeded', 300, ['payment_intent.succeeded']],
    ['payment_intent.succeeded', 100, ['payment_intent.', 'succeeded']],
    ['payment_intent.succeeded', 60, ['payment_', 'intent.', 'succeeded']],
    ['ConditionalCheckFailed? no', 100, ['Conditional', 'CheckFailed? no']],
    ['ConditionalCheckFailed? no', 80, ['Conditional', 'Check', 'Failed? no']],
    // A word that fits its line stays whole.
    ['call createOrder() now', 90, ['call', 'createOrder()', 'now']],
    // "Conditional" (68 px) makes the lines that wide anyway, so "orderState" (64 px) is not
    // broken although it is wider than 60.
    ['ConditionalCheck orderState', 60, ['Conditional', 'Check', 'orderState']],
    // No break point: the word stays whole and its line wider.
    ['supercalifragilistic', 60, ['supercalifragilistic']],
  ];
  for (const [text, max, want] of cases) assert.deepEqual(code(text, max), want, `${text} in ${max}`);
  for (const [text, max] of cases) {
    const lines = code(text, max);
    const broken = text.split(' ').filter((w) => !lines.join(' ').split(' ').includes(w));
    const widest = Math.max(...lines.map((l) => measure(l, 12)));
    for (const w of broken) assert.ok(measure(w, 12) > widest, `${w} broken in ${text} although it fits ${widest}`);
  }
  // Without the option (element names) identifiers keep today's rule: never broken.
  assert.deepEqual(wrap('payment_intent.succeeded', 60, 12, false, 9, false), ['payment_intent.succeeded']);
});

test('a label pill keeps a long identifier whole up to the room its layout gives it', () => {
  const T = typeScale(1);
  const label = 'payment_intent.succeeded';
  assert.deepEqual(linkLabelBox(label, T).lines, [label], 'room enough: whole');
  assert.deepEqual(linkLabelBox(label, T, 130, 100).lines, ['payment_intent.', 'succeeded']);
  assert.ok(linkLabelBox(label, T, 130, 100).w < linkLabelBox(label, T).w);
  // A pasted token with no break point is still broken rather than widen the pill without end.
  const token = 'x'.repeat(60);
  const lines = linkLabelBox(token, T).lines;
  assert.ok(lines.length > 1 && lines.join('') === token, lines.join(' / '));
});

test('words keep their hyphens and slashes unless too wide for the line; CJK runs leave no short line', () => {
  const name = (text, max) => wrap(text, max, 13.5, true, 9, false);
  const cases = [
    // [text, max px, lines]
    ['Thank-you page', 80, ['Thank-you', 'page']],
    ['CI/CD pipeline runs', 70, ['CI/CD', 'pipeline', 'runs']],
    ['Send e-mail to user', 60, ['Send', 'e-mail', 'to user']],
    // Wider than its line: the word breaks after its hyphen or slash, not anywhere else.
    ['Say Thank-you', 50, ['Say', 'Thank-', 'you']],
    ['orders/payments/refunds', 90, ['orders/', 'payments/', 'refunds']],
    // A run of up to ten CJK characters stays whole (its box widens); a longer one keeps three
    // or more on every line; words apart by spaces break at the space first.
    ['单页应用', 40, ['单页应用']],
    ['前端 单页应用', 60, ['前端', '单页应用']],
    ['订单服务中心', 44, ['订单服务中心']],
    ['审批通过后通知申请人', 80, ['审批通过后通知申请人']],
    ['客户服务部门工单流转系统', 60, ['客户服务', '部门工单', '流转系统']],
  ];
  for (const [text, max, want] of cases) assert.deepEqual(name(text, max), want, `${text} in ${max}`);
  for (const text of ['财务审批中心处理结果', '客户服务部门工单流转系统', '运维值班']) {
    for (const max of [30, 45, 60, 90]) {
      for (const line of name(text, max)) assert.ok(Array.from(line).length >= 3, `${text} in ${max}: ${name(text, max).join(' / ')}`);
    }
  }
});

test('CJK names break where a typesetter would, never inside a short word or a number and its unit', () => {
  const name = (text, max) => wrap(text, max, 13.5, true, 9, false);
  const cases = [
    // [text, max px, lines]
    ['商家与菜单服务', 60, ['商家与菜单服务']],
    // Before an opening bracket, after closing punctuation.
    ['智能派单调度服务（路径规划）', 60, ['智能派单调度服务', '（路径规划）']],
    ['商家已接单，备餐中', 60, ['商家已接单，', '备餐中']],
    ['超时配送，自动发放赔付券', 60, ['超时配送，', '自动发放赔付券']],
    // Where CJK meets Latin; never after an opening bracket.
    ['账务数据库（MySQL主从）', 60, ['账务数据库', '（MySQL主从）']],
    ['Redis骑手位置缓存', 60, ['Redis', '骑手位置缓存']],
    // A number keeps its unit, with or without a space; a time is no quantity.
    ['待支付（15分钟内有效）', 60, ['待支付', '（15分钟内有效）']],
    ['客户确认或 72 小时无回复', 60, ['客户确认或', '72 小时无回复']],
    ['等保审计与日志留存（180 天）', 60, ['等保审计与日志留存', '（180 天）']],
    ['每日 00:30 全量抽取', 40, ['每日', '00:30', '全量抽取']],
    // A lone slash stays with the word before it, a lone CJK character with the word after it.
    ['微信支付 / 支付宝', 60, ['微信支付 /', '支付宝']],
    ['每 5 秒上报位置', 40, ['每 5 秒上报位置']],
  ];
  for (const [text, max, want] of cases) assert.deepEqual(name(text, max), want, `${text} in ${max}`);
  // A layout short of width lets long words break, keeping three characters on every line.
  for (const text of ['更换支付方式重试扣费', '已支付，等待商家接单', '定级定薪（对照薪酬带宽）']) {
    const lines = wrap(text, 60, 13.5, true, 9, false, false, TIGHT_RUN);
    assert.ok(lines.length > 1 && lines.join('') === text, `${text}: ${lines.join(' / ')}`);
    for (const line of lines) assert.ok(Array.from(line.replace(/[（），、]/g, '')).length >= 3, `${text}: ${lines.join(' / ')}`);
  }
});

test('a layout short of width breaks CJK words inside only where their good break points do not serve', () => {
  const tight = (text, max) => wrap(text, max, 13.5, true, 9, false, false, TIGHT_RUN);
  const cases = [
    // [text, max px, lines]
    // As many lines either way: the break goes before the bracket, not inside it.
    ['定级定薪（对照薪酬带宽）', 108, ['定级定薪', '（对照薪酬带宽）']],
    // Lines at most a character wider than the room: the box grows a little, the word stays whole.
    ['省医保平台接口', 90, ['省医保平台接口']],
    ['超时配送，自动发放赔付券', 85, ['超时配送，', '自动发放赔付券']],
    ['已支付，等待商家接单', 70, ['已支付，', '等待商家接单']],
    ['淘汰并发送感谢信', 100, ['淘汰并发送感谢信']],
    // Much narrower: the words break inside, three characters a line at least.
    ['定级定薪（对照薪酬带宽）', 60, ['定级定薪', '（对照薪', '酬带宽）']],
    ['已支付，等待商家接单', 60, ['已支付，', '等待商', '家接单']],
    ['淘汰并发送感谢信', 60, ['淘汰并发', '送感谢信']],
  ];
  for (const [text, max, want] of cases) assert.deepEqual(tight(text, max), want, `${text} in ${max}`);
});

test('a link label keeps a CJK word whole where its room allows, and breaks it where not', () => {
  const code = (text, max) => wrap(text, max, 12, false, 9, false, true);
  const cases = [
    ['支付成功回调', 130, ['支付成功回调']],
    ['支付成功回调', 50, ['支付成', '功回调']],
    ['预算不足，退回', 130, ['预算不足，退回']],
    ['预算不足，退回', 60, ['预算不足，', '退回']],
    ['商家拒单或 5 分钟未接单', 80, ['商家拒单或', '5 分钟未接单']],
  ];
  for (const [text, max, want] of cases) assert.deepEqual(code(text, max), want, `${text} in ${max}`);
  // Sizing counts the word as its pieces, so a layout short of room may narrow the pill.
  assert.equal(widestUnit('支付成功回调', 12, false, undefined, true), measure('支付', 12));
});

test('a name keeps its hyphenated words whole and is shown whole up to 80 characters', () => {
  const T = typeScale(1);
  const cases = [
    // [type, label, box width, lines]
    ['messagebus', 'Kafka order-created', 108, ['Kafka', 'order-created']],
    ['backend', 'Build CI/CD-pipeline images', 90, ['Build', 'CI/CD-pipeline', 'images']],
    ['external', 'Third-party identity verification (Onfido)', 168, ['Third-party identity', 'verification (Onfido)']],
  ];
  for (const [type, label, w, want] of cases) {
    const n = { label, w, h: 46, x: 0, y: 0, kind: 'node', type };
    fitName(n, T, true);
    assert.deepEqual(n.lines, want, label);
    assert.equal(n.cut, false, label);
  }
  const long = 'word '.repeat(20).trim();
  const n = { label: long, w: 120, h: 46, x: 0, y: 0, kind: 'node', type: 'backend' };
  fitName(n, T, true);
  assert.ok(n.cut && n.lines.join(' ').endsWith('…'), 'a name beyond 80 characters is cut');
});

test('sizing counts a hyphenated word whole, up to a cap beyond which it may break', () => {
  const bold = (t) => measure(t, 12, true);
  assert.equal(widestUnit('Say Thank-you', 12, true), bold('Thank-you'));
  assert.equal(widestUnit('单页应用 前端', 12, true), bold('单页应用'));
  const long = 'customer-onboarding-verification-service';
  assert.equal(widestUnit(long, 12, true, 120), Math.max(120, bold('verification-')));
});

test('a cylinder or a pipe keeps its name clear of its caps, its ends and its walls', () => {
  const T = typeScale(1);
  const cases = [
    // [type, label, width the layout offers]
    ['database', 'Orders DB', 120],
    ['database', 'Bot commits new tag to staging overlay', 120],
    ['database', 'Ledger (Postgres, append-only)', 100],
    ['database', 'Event Store (EventStoreDB, append-only)', 132],
    ['database', '订单数据库主库', 90],
    ['messagebus', 'Kafka raw-events', 108],
    ['messagebus', 'Event Subscription Stream', 132],
    ['messagebus', 'Emit SignupCompleted', 150],
    ['messagebus', 'Canal binlog 增量 → Kafka', 120],
  ];
  for (const [type, label, w] of cases) {
    const n = { label, w, h: 40, x: 0, y: 0, kind: 'node', type };
    n.h = fitName(n, T, true);
    const widest = Math.max(...n.lines.map((l) => measure(l, T.name, true)));
    if (type === 'database') {
      // As drawn: the name's lines centred a little below the middle (see draw.mjs).
      const cap = cylinderCap(n), mid = n.y + n.h / 2 + cap * 0.75;
      const top = mid - (n.lines.length * T.nameLine) / 2, bottom = mid + (n.lines.length * T.nameLine) / 2;
      assert.ok(top - (n.y + 2 * cap) >= 8, `${label}: ${(top - (n.y + 2 * cap)).toFixed(1)} px under the cap`);
      assert.ok(n.y + n.h - cap - bottom >= 3, `${label}: ${(n.y + n.h - cap - bottom).toFixed(1)} px over the end of the side walls`);
      assert.ok((n.w - widest) / 2 >= 14, `${label}: ${((n.w - widest) / 2).toFixed(1)} px from the walls`);
    } else {
      // A pipe lies on its side: the name is centred between its left end's curve and the face of
      // its right end, whose ellipses are as wide as the routing takes them to be.
      const rx = pipeEnd(n), cx = n.x + n.w / 2 - rx / 2;
      const left = cx - widest / 2 - (n.x + rx), right = n.x + n.w - 2 * rx - (cx + widest / 2);
      assert.ok(left >= 8 && right >= 8, `${label}: ${left.toFixed(1)} px from the left end, ${right.toFixed(1)} px from the right end's face`);
    }
  }
});
