// Which key a keydown stands for. WebKitGTK under X reports Shift+Tab with `key` "Unidentified"
// and `code` "Tab", so both are read; `code` names the physical key.
const NAMED = {
  Tab: ['Tab'],
  Enter: ['Enter', 'NumpadEnter'],
  Escape: ['Escape'],
};

// keyCode 229: the input method holds the key (a candidate is being picked).
const IME_KEY_CODE = 229;

export function isComposing(event) {
  return event.isComposing === true || event.nativeEvent?.isComposing === true || event.keyCode === IME_KEY_CODE;
}

// 'Tab' | 'Enter' | 'Escape' | null; an Enter that confirms an input-method candidate is none.
export function namedKey(event) {
  for (const [name, codes] of Object.entries(NAMED)) {
    if (event.key === name || codes.includes(event.code)) {
      if (name === 'Enter' && isComposing(event)) return null;
      return name;
    }
  }
  return null;
}

export const isTab = (event) => namedKey(event) === 'Tab';
export const isEnter = (event) => namedKey(event) === 'Enter';
export const isEscape = (event) => namedKey(event) === 'Escape';
