// What the service's error texts mean, in the user's words. Each rule quotes one text exactly as
// the service sends it (src/app/error_texts.h) and says how it appears in a reply: as the whole
// text, as a prefix followed by the cause, or anywhere within a longer text. The first rule that
// applies gives the explanation.

// A provider or model that takes no images refuses the request with a client status and words
// about images: "image_url is only supported by certain models", "unknown variant `image_url`",
// "does not support image input", "vision", "多模态"...
const NO_IMAGES = /image|vision|multimodal|多模态|图片|图像/i;

function providerStatus(rest) {
  const s = parseInt(rest, 10);
  if ((s === 400 || s === 415 || s === 422) && NO_IMAGES.test(rest.slice(String(s).length))) {
    return '这个模型不支持图片：请在「设置」中换一个能看图的模型，或去掉图片附件后再发送。';
  }
  if (s === 401 || s === 403) return '服务商拒绝了这个 API Key：请检查密钥是否正确、是否有权限使用该模型。';
  if (s === 404) return '服务商找不到这个地址或模型：请检查 Base URL 和模型名称。';
  if (s === 429) return '请求太频繁或账户额度不足：请稍后再试，或检查账户余额。';
  if (s === 400 || s === 422) return '服务商拒绝了请求内容：请检查模型名称和 Max Tokens 等参数。';
  if (s >= 500) return '服务商暂时出现故障，请稍后再试。';
  return '服务商返回了错误，详情见上方原文。';
}

const INCOMPLETE = '请求内容不完整，请刷新页面后重试。';

export const RULES = [
  { whole: '未配置AI模型', hint: '还没有启用的模型：打开「设置」添加一个模型配置，并点「启用」（或在下方「模型」中选择它）。' },
  { whole: '名称和API Key必填', hint: '请填写配置的名称和服务商提供的 API Key。' },
  { whole: '名称必填', hint: '请填写配置的名称（API Key 留空则沿用已保存的）。' },
  { whole: 'no API key', hint: '没有 API Key：请在表单中填写服务商提供的 API Key。' },
  { whole: 'connection timeout', hint: '15 秒内没有收到服务商的回复：请检查 Base URL、网络或代理设置。' },
  { prefix: 'API error ', hint: providerStatus },
  { prefix: 'request failed: ', hint: '无法连接到服务商：请检查 Base URL 是否正确，以及网络或代理设置。' },
  { prefix: 'unknown provider: ', hint: '不支持这种协议：请在设置中选择 Claude 或 OpenAI Compatible。' },
  { prefix: 'Claude error: ', hint: 'Claude 在生成过程中报告了错误，请稍后重试。' },
  { whole: 'too many attachments', hint: '一条消息最多带 4 个附件：请去掉多余的附件后再发送。' },
  { prefix: 'attachment too large: ', hint: (name) => `附件「${name}」太大：图片最大 5 MB，文本文件最大 200 KB。` },
  { prefix: 'attachment type not supported: ', hint: (name) => `附件「${name}」的类型不支持：只能附上 PNG、JPEG、WebP、GIF 图片或 UTF-8 编码的文本文件。` },
  { prefix: 'attachment unreadable: ', hint: (name) => `附件「${name}」在上传中损坏了，请重新添加后再发送。` },
  { whole: 'attachment could not be stored', hint: '附件没能保存到磁盘（磁盘已满或没有写入权限？），这条消息没有发送。' },
  { whole: 'invalid', hint: INCOMPLETE },
  { whole: 'no diagram id', hint: INCOMPLETE },
  { whole: 'not found', hint: '要操作的架构图或配置已经不存在（可能已被删除），请刷新页面。' },
  { whole: 'renderer unavailable', hint: 'Corvane Studio 没有找到绘图工具（Node.js 或 renderer），无法绘制修改后的图稿：请按 README 安装后重新启动。' },
  { whole: 'version not found', hint: '这个版本已经不存在，请重新打开架构图查看最新的版本列表。' },
  { whole: 'chat stopped', hint: '生成在完成前被中止（Corvane Studio 正在退出）：重新启动后再发送一次。' },
  { within: 'stream line too long (more than 64 KiB)', hint: '服务商返回的一行数据过长，无法读取。' },
  { whole: 'reply too long (more than 16 MiB)', hint: '模型的回复超过了 16 MiB，太长而无法保存：请把要求拆成几个小一些的部分，分几次发送。' },
];

/** The explanation of a service error text, or '' when the page has none. */
export function explain(err) {
  const t = String(err || '');
  for (const r of RULES) {
    let rest;
    if (r.whole !== undefined && t === r.whole) rest = '';
    else if (r.prefix !== undefined && t.startsWith(r.prefix)) rest = t.slice(r.prefix.length);
    else if (r.within !== undefined && t.includes(r.within)) rest = t;
    else continue;
    return typeof r.hint === 'function' ? r.hint(rest) : r.hint;
  }
  return '';
}
