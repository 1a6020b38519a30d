import type { Plugin } from 'vite';
export function licensesPlugin(): Plugin;
