// The empty-state block of the feature pages: an icon tile, a title, a line and an optional button.
import type { ComponentType, ReactNode } from 'react';
import type { IconProps } from './icons';

export interface EmptyBlockProps {
  icon: ComponentType<IconProps>;
  title: string;
  text: string;
  children?: ReactNode;
}

export function EmptyBlock({ icon: Icon, title, text, children }: EmptyBlockProps) {
  return (
    <div className="bk-empty">
      <div className="bk-empty-ic">
        <Icon />
      </div>
      <div className="bk-empty-t">{title}</div>
      <div className="bk-empty-s">{text}</div>
      {children}
    </div>
  );
}
