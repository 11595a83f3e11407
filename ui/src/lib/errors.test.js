import { describe, expect, it } from 'vitest';
import { errorText } from './errors.js';

describe('errorText', () => {
  it.each([
    ['plain text', 'Quillmar 安装失败，退出码: Some(1)', 'Quillmar 安装失败，退出码: Some(1)'],
    ['an Error', new Error('boom'), 'boom'],
    ['anything else', 42, '42'],
  ])('of %s', (_, failure, text) => expect(errorText(failure)).toBe(text));
});
