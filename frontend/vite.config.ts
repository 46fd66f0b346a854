import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Relative asset URLs: the window serves the build from a custom scheme,
  // `norvale serve` from the root of a loopback origin.
  base: './',
  plugins: [svelte(), svelteTesting()],
  resolve: {
    // Root-relative, so the config needs no Node type definitions.
    alias: { $lib: '/src/lib' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.spec.ts'],
  },
});
