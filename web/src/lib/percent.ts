// How far a checklist run has got, in whole percent; a run with no items stands at 0.
export function runPercent(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}
