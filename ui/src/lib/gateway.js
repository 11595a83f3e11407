import { serviceCommands } from './statusPoller.js';
import { aiLogger } from './logger.js';

// The gateway restart after a changed setting, for the AI and the channels pages; the status is read again at
// once. Never throws: answers whether the gateway came back; a failure's text (the back end's) goes to
// `onFailure`. `log` takes the outcome: the page log by default, the console for the channels page.
export async function restartGateway(log = aiLogger, onFailure = undefined) {
  try {
    await serviceCommands.restart();
    log.info('✓ Gateway 已自动重启');
    return true;
  } catch (failure) {
    log.error('自动重启 Gateway 失败', failure);
    onFailure?.(String(failure));
    return false;
  }
}
