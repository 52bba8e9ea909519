/**
 * Runs `work` with `flags[key]` set, so its control shows busy, and clears it after; a
 * failure goes to `failed` (which puts it in the status line). The one shape of every
 * button's action.
 */
export async function whileBusy<K extends string>(
  flags: Record<K, boolean>,
  key: K,
  work: () => Promise<void>,
  failed: (failure: unknown) => void,
): Promise<void> {
  flags[key] = true
  try {
    await work()
  } catch (failure) {
    failed(failure)
  } finally {
    flags[key] = false
  }
}
