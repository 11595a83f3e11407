// Endless animations run only where the engine composites them: without compositing every frame of a
// moving layer repaints the window. The shell says which; outside it (a plain browser) it composites.
export function motionMode(win = window) {
  return win.__QH_COMPOSITING__ === false ? 'static' : 'full';
}

// Puts the mode on the root element, where the style sheet reads it.
export function applyMotionMode(doc = document, win = window) {
  doc.documentElement.dataset.motion = motionMode(win);
}
