// A rejected call's reason as text: commands reject with plain text, page code with an Error.
export function errorText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}
