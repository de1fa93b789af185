// Ties the page's explanations to the error texts the studio declares: a text changed on either
// side without the other leaves users with a raw message and no explanation, and fails here.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT } from '../harness/studio.mjs';
import { RULES, explain } from '../../web/js/errors.mjs';

const HEADER = path.join(ROOT, 'src', 'app', 'error_texts.h');

/** name -> text of every string constant in the header. */
function serverTexts() {
  const src = fs.readFileSync(HEADER, 'utf8');
  const texts = new Map();
  for (const m of src.matchAll(/constexpr\s+std::string_view\s+(k\w+)\s*=\s*"((?:[^"\\]|\\.)*)"\s*;/g)) {
    texts.set(m[1], JSON.parse('"' + m[2] + '"'));
  }
  return texts;
}

const quoted = (rule) => rule.whole ?? rule.prefix ?? rule.within;
// A reply as the studio sends it: a prefix is followed by its cause.
const sample = (rule) => (rule.prefix !== undefined ? rule.prefix + 'cause' : quoted(rule));
const ownHint = (rule) => (typeof rule.hint === 'function' ? rule.hint('cause') : rule.hint);

test('every text the header declares is read, so none escapes the checks below', () => {
  const src = fs.readFileSync(HEADER, 'utf8');
  const declared = src.match(/std::string_view\s+k\w+\s*=/g) || [];
  const texts = serverTexts();
  assert.ok(declared.length > 0, 'no texts found in ' + HEADER);
  assert.equal(texts.size, declared.length, 'a declaration the reader does not understand');
  assert.equal(texts.get('kNoActiveModel'), '未配置AI模型');
});

test('every text the page explains is one the studio sends, quoted exactly', () => {
  const sent = new Set(serverTexts().values());
  for (const rule of RULES) {
    const kinds = ['whole', 'prefix', 'within'].filter((k) => rule[k] !== undefined);
    assert.equal(kinds.length, 1, 'a rule quotes one text one way: ' + JSON.stringify(rule));
    assert.ok(sent.has(quoted(rule)), `the page explains "${quoted(rule)}", which src/app/error_texts.h does not declare`);
  }
});

test('every text the studio sends gets an explanation of its own', () => {
  for (const [name, text] of serverTexts()) {
    const rule = RULES.find((r) => quoted(r) === text);
    assert.ok(rule, `${name} ("${text}") has no explanation in web/js/errors.mjs`);
    const hint = explain(sample(rule));
    assert.ok(hint.length > 0, `${name}: empty explanation`);
    // Its own rule gives the explanation, not an earlier one that happens to match as well.
    assert.equal(hint, ownHint(rule), `${name}: explained by another rule`);
  }
});

test('provider statuses are told apart; unknown and near-miss texts get no explanation', () => {
  const cases = [
    ['API error 401: {"error":"bad key"}', /API Key/],
    ['API error 403: forbidden', /API Key/],
    ['API error 404: no such model', /Base URL 和模型名称/],
    ['API error 429: slow down', /额度/],
    ['API error 400: bad', /Max Tokens/],
    ['API error 422: bad', /Max Tokens/],
    ['API error 503: down', /故障/],
    ['API error 418: teapot', /详情见上方原文/],
    // Models that take no images, in the words of real providers.
    ['API error 400: {"error":{"message":"Invalid content type. image_url is only supported by certain models."}}', /这个模型不支持图片/],
    ['API error 400: {"error":{"message":"Failed to deserialize the JSON body: unknown variant `image_url`, expected `text`"}}', /这个模型不支持图片/],
    ['API error 422: model does not support vision', /这个模型不支持图片/],
    ['API error 401: image key', /API Key/],
    ['API error 400: {"error":"max_tokens too large"}', /Max Tokens/],
    ['request failed: Could not resolve host', /无法连接到服务商/],
    ['request failed: stream line too long (more than 64 KiB)', /无法连接到服务商/],
    ['stream line too long (more than 64 KiB)', /过长/],
    ['no diagram id', /刷新页面/],
    ['not found', /不存在/],
    ['something else', /^$/],
    ['no API key at all', /^$/],
    ['', /^$/],
  ];
  for (const [text, want] of cases) assert.match(explain(text), want, text);
});
