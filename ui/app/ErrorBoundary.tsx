import { Component, type ErrorInfo, type ReactNode } from "react";
import { Icon } from "../style/icons";
import { translateEnglish } from "../i18n/translate";

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("render failed:", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="error-screen" data-testid="error-screen">
        <div className="error-screen-head">
          <Icon name="warning" size={22} />
          <div className="error-screen-title">{translateEnglish("errorBoundary.title")}</div>
          <button type="button" className="btn-primary" onClick={() => this.setState({ error: null })}>
            {translateEnglish("errorBoundary.retryBtn")}
          </button>
        </div>
        <div className="error-screen-detail">{`${error.message}\n\n${error.stack ?? ""}`}</div>
      </div>
    );
  }
}
