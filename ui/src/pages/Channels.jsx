// Built in its own change; until then the page area stays empty under the title.
export default function Channels() {
  return null;
}
