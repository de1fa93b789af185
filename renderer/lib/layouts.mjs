// Geometry of the five diagram types. Each layout turns the model into boxes on one plane:
// `nodes` (the elements), `bands` (lanes, phases, stages), `zones` (boundaries), `lifelines` and
// `links` with their attachment sides (and, where the layout routed them, their `points`).
// Routing of the rest and label placement come afterwards.

import { architecture, dataflow } from './graph.mjs';
import { workflow, lifecycle } from './grid.mjs';
import { sequence } from './sequence.mjs';

export const LAYOUTS = { architecture, workflow, sequence, dataflow, lifecycle };
