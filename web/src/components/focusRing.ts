import { useEffect, useLayoutEffect } from "react";
import type { KeyboardEvent, RefObject } from "react";

// Focus moved by the page after a mouse click gets no :focus-visible from WebKit, so a dialog
// that moves focus draws the ring itself: `data-ring` on the element until it loses focus.
export function ringFocus(el: HTMLElement | null | undefined, options?: FocusOptions): boolean {
  if (!el) return false;
  el.focus(options);
  if (document.activeElement !== el) return false;
  markRing(el);
  return true;
}

function markRing(el: Element) {
  if (el.hasAttribute("data-ring")) return;
  el.setAttribute("data-ring", "");
  el.addEventListener("blur", () => el.removeAttribute("data-ring"), { once: true });
}

// The settings card sits below the fold: bring the named field into view and focus its entry.
export function showField(key: string) {
  const field = document.getElementById(`field-${key}`);
  field?.scrollIntoView?.({ block: "center", behavior: "smooth" });
  field?.querySelector<HTMLElement>("input, select, [role=spinbutton]")?.focus({ preventScroll: true });
}

const FOCUSABLE = "button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex='-1'])";

// A modal dialog's focus: while it is open nothing behind `mask` takes focus or clicks; focus
// starts on `initial`; Tab and Shift+Tab go round the stops of `box`; Escape cancels, read on
// the document since focus may have left the box (a click on its text). Every stop inside the
// box shows the page's ring, however focus got there, and so does the element focus goes back
// to when the dialog closes. Answers the mask's key handler.
export function useModalFocus(
  mask: RefObject<HTMLElement | null>,
  box: RefObject<HTMLElement | null>,
  initial: RefObject<HTMLElement | null>,
  onCancel: () => void,
) {
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const host = mask.current;
    const behind = Array.from(document.body.children).filter(
      (el): el is HTMLElement => el instanceof HTMLElement && el !== host && !el.hasAttribute("inert"),
    );
    for (const el of behind) el.setAttribute("inert", "");
    const inside = box.current;
    const onFocusIn = (e: FocusEvent) => {
      if (e.target instanceof Element && e.target !== inside) markRing(e.target);
    };
    inside?.addEventListener("focusin", onFocusIn);
    ringFocus(initial.current);
    return () => {
      inside?.removeEventListener("focusin", onFocusIn);
      for (const el of behind) el.removeAttribute("inert");
      if (opener?.isConnected) ringFocus(opener);
    };
  }, []);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onCancel();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onCancel]);

  return (e: KeyboardEvent) => {
    if (e.key !== "Tab" || !box.current) return;
    const stops = Array.from(box.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at === stops.length - 1 ? 0 : at + 1;
    e.preventDefault();
    stops[next].focus();
  };
}
