// The light-hearted lines that the progress modal shows under its bar, per phase of work.

export const funnyLoadingMessages: Readonly<Record<string, readonly string[]>> = {
  storing: [
    'Carefully filing neurons in the database...',
    'Tucking vertices into their database beds...',
    'Playing Tetris with database rows...',
    'Feeding data to the SQLite monster...',
    'Organizing the neuronal filing cabinet...',
    'Stacking edges like a game of Jenga...',
  ],
  computing_quadrics: [
    'Doing the heavy math (send coffee)...',
    'Eigenvalues go brrr...',
    'Crunching numbers at ludicrous speed...',
    'Summoning the quadric matrix spirits...',
    'Wrestling with linear algebra...',
    'Teaching matrices to decompose politely...',
    'Extracting mathematical essence...',
  ],
  deleting: [
    'Saying goodbye to old friends...',
    'Neurons packing their bags...',
    'Sweeping dendrites under the rug...',
    'Sending neurons to the shadow realm...',
    'Unraveling the neuronal tapestry...',
    'Filing eviction notices for vertices...',
    'Ctrl+Z will not save them now...',
    'Returning neurons to the void...',
    'Neuron recycling in progress...',
  ],
};

/** One message of the phase, drawn uniformly at random; "" for a phase without messages. */
export function getRandomFunnyMessage(phase: string, random: () => number = Math.random): string {
  const list = Object.prototype.hasOwnProperty.call(funnyLoadingMessages, phase) ? funnyLoadingMessages[phase]! : [];
  if (list.length === 0) return '';
  return list[Math.min(list.length - 1, Math.floor(random() * list.length))]!;
}
