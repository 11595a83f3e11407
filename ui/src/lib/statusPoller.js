import { api, isInsideApp } from './api.js';
import { formatMemory, formatUptime } from './format.js';

export const STATUS_POLL_MS = 3000;

// What the views show of a status: the uptime to the minute and the memory to a tenth of a MB, so a running
// gateway's every new second or byte does not redraw them.
export function shownStatus(status) {
  if (status == null || typeof status !== 'object') return status;
  const { uptime_seconds: uptime, memory_mb: memory, cpu_percent: _cpu, ...rest } = status;
  return {
    ...rest,
    uptime: uptime == null ? uptime : formatUptime(uptime),
    memory: memory == null ? memory : formatMemory(memory),
  };
}

// `call` made one at a time: a turn taken while the previous call has not ended is skipped. `forget` drops the
// call under way, so a new turn runs at once and the old call's late end changes nothing.
export function skipWhilePending(call) {
  let running = null;
  const turn = async () => {
    if (running) return;
    const mine = {};
    running = mine;
    try {
      await call();
    } finally {
      if (running === mine) running = null;
    }
  };
  turn.forget = () => {
    running = null;
  };
  return turn;
}

function sameStatus(a, b) {
  return a === b || JSON.stringify(shownStatus(a)) === JSON.stringify(shownStatus(b));
}

// One status poll for every view that shows the gateway's status. The first subscriber starts it (a call at once,
// then one every `interval` ms); each later subscriber asks once more at once; after the last one leaves, the timer
// stops and the status is forgotten, late answers included. A timed poll whose previous call has not answered skips
// its turn; `refresh` always asks. `loading` stays true until the first call has ended, whatever its outcome; a
// failed call keeps the last status; an answer that shows the same (see shownStatus) keeps the held record, so
// nothing redraws.
export function createStatusPoller(fetchStatus, interval = STATUS_POLL_MS) {
  const initial = { status: null, loading: true };
  let state = initial;
  const listeners = new Set();
  let timer = null;
  let generation = 0;

  function publish(next) {
    if (next.status === state.status && next.loading === state.loading) return;
    state = next;
    listeners.forEach((listener) => listener(state));
  }

  async function refresh() {
    const asked = generation;
    if (!isInsideApp()) {
      publish({ ...state, loading: false });
      return;
    }
    try {
      const answer = await fetchStatus();
      if (asked === generation)
        publish({ status: sameStatus(state.status, answer) ? state.status : answer, loading: false });
    } catch {
      // the API logger has recorded it; the last status stays shown
      if (asked === generation) publish({ ...state, loading: false });
    }
  }

  const poll = skipWhilePending(refresh);

  function start() {
    if (isInsideApp()) timer = setInterval(poll, interval);
    poll();
  }

  function stop() {
    clearInterval(timer);
    timer = null;
    poll.forget();
    generation += 1;
    state = initial;
  }

  function subscribe(listener) {
    listeners.add(listener);
    if (listeners.size === 1) start();
    else poll();
    return () => {
      if (!listeners.delete(listener)) return;
      if (listeners.size === 0) stop();
    };
  }

  return { subscribe, refresh, poll, current: () => state };
}

export const statusPoller = createStatusPoller(() => api.getServiceStatus());

// `call` (a start, stop or restart), then the status read again at once, after a failure too, so the views
// agree with whatever the caller shows next. Answers or throws as `call` does.
export async function withStatusRefresh(call) {
  try {
    return await call();
  } finally {
    await statusPoller.refresh();
  }
}

// The gateway's start, stop and restart, each followed by a fresh status.
export const serviceCommands = {
  start: () => withStatusRefresh(api.startService),
  stop: () => withStatusRefresh(api.stopService),
  restart: () => withStatusRefresh(api.restartService),
};
