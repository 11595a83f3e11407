import { describe, expect, it } from 'vitest';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { confirmFeishuConfigured, extractFeishuLink, renderFeishuQr } from './feishuOnboarding.js';

const ESC = '\x1b';
const LINK = 'https://open.feishu.cn/page/onboard?step=authorize&id=42';

describe('extractFeishuLink', () => {
  it.each([
    ['a plain link', `请打开 ${LINK} 完成授权\n`, LINK],
    ['colour sequences removed', `${ESC}[1;36m${LINK}${ESC}[0m\n`, LINK],
    ['a colour sequence inside the link', `https://open.${ESC}[4mfeishu${ESC}[24m.cn/x`, 'https://open.feishu.cn/x'],
    ['a lark link', 'go https://www.larksuite.com/auth now', 'https://www.larksuite.com/auth'],
    ['a scheme in capitals', `HTTPS://open.feishu.cn/x`, null],
    ['the word only in capitals', 'https://open.FEISHU.cn/x https://LARK.com', null],
    [
      'the first run with the word wins',
      'https://example.com/a https://open.feishu.cn/b https://lark.com/c',
      'https://open.feishu.cn/b',
    ],
    [
      'a run without the word is passed over within one run',
      'https://x.com/?next=https://open.feishu.cn/b',
      'https://x.com/?next=https://open.feishu.cn/b',
    ],
    ['Chinese right after the link is dropped', `${LINK}请扫码`, LINK],
    ['trailing non-ASCII dropped, ASCII punctuation kept', `(${LINK}).\u200b`, `${LINK}).`],
    [
      'a link split over two pieces: the first part',
      'https://open.feishu.cn/page/onbo',
      'https://open.feishu.cn/page/onbo',
    ],
    ['the second part alone holds no link', 'ard?step=authorize\n', null],
    ['no link', '飞书插件安装向导\n', null],
    ['skipped: fetching (any case)', `Fetching ${LINK}`, null],
    ['skipped: id mismatch', `plugin ID MISMATCH ${LINK}`, null],
    ['skipped: config warnings', `Config warnings: ${LINK}`, null],
    ['skipped: the plugin entry', `plugins.entries.quillmar-lark ${LINK}`, null],
    ['skipped: an error line', `  Error: failed ${LINK}`, null],
    ['not skipped: error later in the text', `see ${LINK} error: none`, LINK],
  ])('%s', (_, piece, expected) => {
    expect(extractFeishuLink(piece)).toBe(expected);
  });
});

function decodeDataUrl(dataUrl) {
  const [head, body] = dataUrl.split(',');
  expect(head).toBe('data:image/png;base64');
  const png = PNG.sync.read(Buffer.from(body, 'base64'));
  return { png, code: jsQR(new Uint8ClampedArray(png.data), png.width, png.height) };
}

describe('renderFeishuQr', () => {
  it('gives a 280-pixel square PNG that decodes back to the link', async () => {
    const { png, code } = decodeDataUrl(await renderFeishuQr(LINK));
    expect([png.width, png.height]).toEqual([280, 280]);
    expect(code.data).toBe(LINK);
  });
});

describe('confirmFeishuConfigured', () => {
  // The checks answer from `answers` in turn; every call and wait lands in `events`.
  function run(answers) {
    const events = [];
    let i = 0;
    const check = () => {
      const a = answers[Math.min(i++, answers.length - 1)];
      events.push('check');
      return a instanceof Error ? Promise.reject(a) : Promise.resolve(a);
    };
    const store = (s) => events.push(['store', s.configured]);
    const wait = (ms) => {
      events.push(ms);
      return Promise.resolve();
    };
    return { events, done: confirmFeishuConfigured({ check, store, wait }) };
  }
  const no = { configured: false };
  const yes = { configured: true };

  it('ten checks 500 ms apart, the tenth followed by a wait, then the final one stored', async () => {
    const { events, done } = run([no]);
    expect(await done).toEqual(no);
    const checks = Array.from({ length: 10 }, () => ['check', 500]).flat();
    expect(events).toEqual([...checks, 'check', ['store', false]]);
  });

  it('stops at the first configured answer, then the final check', async () => {
    const { events, done } = run([no, no, yes, no]);
    expect(await done).toEqual(no); // the final answer decides, not the first configured one
    expect(events).toEqual(['check', 500, 'check', 500, 'check', ['store', true], 'check', ['store', false]]);
  });

  it('a failed check ends the checks without storing', async () => {
    const { events, done } = run([no, new Error('down')]);
    await expect(done).rejects.toThrow('down');
    expect(events).toEqual(['check', 500, 'check']);
  });
});
