// `{{variable}}` references in CodeMirror: each reference shows as a pill
// with the variable's name and value (plain text while the cursor is in it),
// typing "{{" offers the known names, and clicking a pill reports it.

import { autocompletion, type CompletionContext, type CompletionResult } from '@codemirror/autocomplete';
import { Facet, RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';

export type VariableMap = Readonly<Record<string, string>>;

export interface PillClick {
  name: string;
  from: number;
  to: number;
  rect: DOMRect;
}

/** The variables the pills read; reconfigured through a compartment when they change. */
export const variablesFacet = Facet.define<VariableMap, VariableMap>({
  combine: (values) => values[values.length - 1] ?? {},
});

export const pillClickFacet = Facet.define<(click: PillClick) => void, ((click: PillClick) => void) | null>({
  combine: (values) => values[values.length - 1] ?? null,
});

const kReference = /\{\{\s*([A-Za-z0-9._-]+)\s*\}\}/g;

/** The pill's text: the first 24 characters of the value and "…", or "∅" when unset. */
export function pillValue(vars: VariableMap, name: string): string {
  if (!(name in vars)) return '∅';
  const value = vars[name];
  return value.length > 24 ? value.slice(0, 24) + '…' : value;
}

class PillWidget extends WidgetType {
  constructor(
    readonly name: string,
    readonly value: string,
    readonly set: boolean,
  ) {
    super();
  }

  eq(other: PillWidget): boolean {
    return other.name === this.name && other.value === this.value && other.set === this.set;
  }

  toDOM(): HTMLElement {
    const pill = document.createElement('span');
    pill.className = 'cm-var-pill' + (this.set ? '' : ' cm-var-unset');
    pill.dataset.variable = this.name;
    pill.title = this.set ? `${this.name} = ${this.value}` : `${this.name} (unset)`;
    const name = document.createElement('span');
    name.className = 'cm-var-name';
    name.textContent = this.name;
    const value = document.createElement('span');
    value.className = 'cm-var-value';
    value.textContent = this.set ? (this.value.length > 24 ? this.value.slice(0, 24) + '…' : this.value) : '∅';
    pill.append(name, value);
    return pill;
  }

  ignoreEvent(): boolean {
    return false;
  }
}

function buildPills(view: EditorView): DecorationSet {
  const vars = view.state.facet(variablesFacet);
  const head = view.state.selection.main.head;
  const focused = view.hasFocus;
  const builder = new RangeSetBuilder<Decoration>();
  for (const { from, to } of view.visibleRanges) {
    const text = view.state.doc.sliceString(from, to);
    for (const match of text.matchAll(kReference)) {
      const start = from + match.index!;
      const end = start + match[0].length;
      // The reference being edited stays text.
      if (focused && head >= start && head <= end) continue;
      const name = match[1];
      builder.add(
        start,
        end,
        Decoration.replace({ widget: new PillWidget(name, vars[name] ?? '', name in vars) }),
      );
    }
  }
  return builder.finish();
}

const pills = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = buildPills(view);
    }
    update(update: ViewUpdate) {
      if (
        update.docChanged ||
        update.viewportChanged ||
        update.selectionSet ||
        update.focusChanged ||
        update.startState.facet(variablesFacet) !== update.state.facet(variablesFacet)
      ) {
        this.decorations = buildPills(update.view);
      }
    }
  },
  {
    decorations: (plugin) => plugin.decorations,
    provide: (plugin) =>
      EditorView.atomicRanges.of((view) => view.plugin(plugin)?.decorations ?? Decoration.none),
    eventHandlers: {
      mousedown(event, view) {
        const target = (event.target as HTMLElement).closest<HTMLElement>('.cm-var-pill');
        if (!target) return false;
        const onClick = view.state.facet(pillClickFacet);
        if (!onClick) return false;
        const pos = view.posAtDOM(target);
        const text = view.state.doc.sliceString(pos, Math.min(view.state.doc.length, pos + 200));
        const match = /^\{\{\s*([A-Za-z0-9._-]+)\s*\}\}/.exec(text);
        if (!match) return false;
        event.preventDefault();
        onClick({ name: match[1], from: pos, to: pos + match[0].length, rect: target.getBoundingClientRect() });
        return true;
      },
    },
  },
);

function completeVariables(context: CompletionContext): CompletionResult | null {
  const before = context.matchBefore(/\{\{\s*[A-Za-z0-9._-]*/);
  if (!before) return null;
  const typed = before.text.replace(/^\{\{\s*/, '');
  const vars = context.state.facet(variablesFacet);
  const names = Object.keys(vars).filter((n) => n.toLowerCase().includes(typed.toLowerCase()));
  if (names.length === 0) return null;
  return {
    from: before.from,
    filter: false,
    options: names.map((name) => ({
      label: name,
      detail: pillValue(vars, name),
      apply: (view: EditorView, _completion: unknown, from: number, to: number) => {
        // Replace what was typed, and closing braces that already follow.
        const after = view.state.doc.sliceString(to, to + 2);
        const end = after === '}}' ? to + 2 : to;
        const insert = `{{${name}}}`;
        view.dispatch({ changes: { from, to: end, insert }, selection: { anchor: from + insert.length } });
      },
    })),
  };
}

/** The pills, the "{{" completion and their looks. */
export function variableExtensions(): Extension {
  return [
    pills,
    autocompletion({ override: [completeVariables], activateOnTyping: true, icons: false }),
    EditorView.baseTheme({
      '.cm-var-pill': {
        display: 'inline-flex',
        alignItems: 'baseline',
        gap: '4px',
        padding: '0 5px',
        margin: '0 1px',
        borderRadius: '4px',
        background: 'var(--accent-soft)',
        color: 'var(--accent)',
        cursor: 'pointer',
        fontSize: '0.92em',
      },
      '.cm-var-pill.cm-var-unset': { background: 'var(--danger-soft)', color: 'var(--danger)' },
      '.cm-var-name': { fontWeight: '600' },
      '.cm-var-value': { opacity: '0.75' },
    }),
  ];
}
