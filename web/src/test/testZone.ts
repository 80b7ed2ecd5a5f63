// Tests that depend on local time run in a zone with daylight-saving changes.
export function setTestZone(zone = "Europe/Berlin"): void {
  const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env;
  if (env) env.TZ = zone;
}
