import { mount } from 'svelte';
import App from './App.svelte';
import { ThemeStore } from '$lib/stores/theme.svelte';
import './app.css';

// Paint the first frame in the right theme; the shell's theme store keeps
// it current from then on.
new ThemeStore().attach()();

export default mount(App, { target: document.getElementById('app')! });
