// The one panel that a clicked variable pill opens, wherever the pill is:
// the field that owns the pill says where it sits and how to swap the
// reference for another name; the toolbar shows the panel.

export interface PillPanelRequest {
  /** The variable the clicked reference names. */
  name: string;
  /** Where the pill is on screen, to place the panel under it. */
  rect: DOMRect;
  /** Points the clicked reference at another variable. */
  replace: (name: string) => void;
}

class PillPanelState {
  current = $state.raw<PillPanelRequest | null>(null);

  open(request: PillPanelRequest): void {
    this.current = request;
  }

  close(): void {
    this.current = null;
  }
}

export const pillPanel = new PillPanelState();
