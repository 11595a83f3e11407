// Names of values that are never shown or logged: any that holds secret, token, key or password, in any case.
export function looksSecret(name) {
  return /secret|token|key|password/i.test(name);
}
